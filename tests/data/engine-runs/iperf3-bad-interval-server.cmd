side=server port=15579 cmd=iperf3 -s -B 127.0.0.1 -p 15579 -1
exit=1
