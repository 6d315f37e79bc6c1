side=server port=15820 cmd=iperf3 -s -B 127.0.0.1 -p 15820 -1
exit=0
