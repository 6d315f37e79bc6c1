side=client port=15821 cmd=iperf -c 127.0.0.1 -p 15821 -e -i 1 -u -b fast -t 1
exit=1
