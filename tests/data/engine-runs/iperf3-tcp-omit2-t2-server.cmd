side=server port=15593 cmd=iperf3 -s -B 127.0.0.1 -p 15593 -1
exit=0
