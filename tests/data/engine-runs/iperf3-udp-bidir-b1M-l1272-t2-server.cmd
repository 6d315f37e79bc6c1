side=server port=15032 cmd=iperf3 -s -B 127.0.0.1 -p 15032 -1
exit=0
