side=server port=15257 cmd=iperf3 -s -B 127.0.0.1 -p 15257 -1
exit=0
