side=server port=15252 cmd=iperf3 -s -B 127.0.0.1 -p 15252 -1
exit=0
