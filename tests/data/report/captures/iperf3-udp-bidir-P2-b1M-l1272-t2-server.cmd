side=server port=15461 cmd=iperf3 -s -B 127.0.0.1 -p 15461 -1
exit=0
