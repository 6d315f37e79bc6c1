side=server port=15364 cmd=iperf3 -s -B 127.0.0.1 -p 15364 -1
exit=0
