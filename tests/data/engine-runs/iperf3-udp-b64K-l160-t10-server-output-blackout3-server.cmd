side=server port=15285 cmd=iperf3 -s -B 127.0.0.1 -p 15285 -1
exit=0
