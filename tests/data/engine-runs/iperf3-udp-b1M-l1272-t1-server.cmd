side=server port=15479 cmd=iperf3 -s -B 127.0.0.1 -p 15479 -1
exit=0
