side=server port=15354 cmd=iperf3 -s -B 127.0.0.1 -p 15354 -1
exit=0
