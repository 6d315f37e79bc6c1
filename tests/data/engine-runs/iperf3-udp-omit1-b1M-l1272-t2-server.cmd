side=server port=15802 cmd=iperf3 -s -B 127.0.0.1 -p 15802 -1
exit=0
