side=server port=15160 cmd=iperf3 -s -B 127.0.0.1 -p 15160 -1
exit=0
