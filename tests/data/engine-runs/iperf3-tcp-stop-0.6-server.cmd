side=server port=15530 cmd=iperf3 -s -B 127.0.0.1 -p 15530 -1
exit=0
