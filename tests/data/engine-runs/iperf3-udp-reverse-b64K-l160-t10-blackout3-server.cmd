side=server port=15848 cmd=iperf3 -s -B 127.0.0.1 -p 15848 -1
exit=0
