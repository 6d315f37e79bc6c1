side=client port=15287 cmd=iperf -c 127.0.0.1 -p 15287 -e -i 1 -t 1
exit=0
