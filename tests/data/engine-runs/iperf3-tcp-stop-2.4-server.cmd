side=server port=15751 cmd=iperf3 -s -B 127.0.0.1 -p 15751 -1
exit=0
