side=server port=15007 cmd=iperf3 -s -B 127.0.0.1 -p 15007 -1
exit=0
