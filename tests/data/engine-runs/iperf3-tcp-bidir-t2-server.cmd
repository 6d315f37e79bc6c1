side=server port=15133 cmd=iperf3 -s -B 127.0.0.1 -p 15133 -1
exit=0
