side=client port=15891 cmd=iperf3 -c 127.0.0.1 -p 15891 -i 1 --forceflush -u -b fast -t 1
exit=0
