side=server port=15649 cmd=iperf3 -s -B 127.0.0.1 -p 15649 -1
exit=0
