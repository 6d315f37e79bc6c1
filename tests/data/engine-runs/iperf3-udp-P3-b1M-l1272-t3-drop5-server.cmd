side=server port=15846 cmd=iperf3 -s -B 127.0.0.1 -p 15846 -1
exit=0
