side=server port=15781 cmd=iperf3 -s -B 127.0.0.1 -p 15781 -1
exit=0
