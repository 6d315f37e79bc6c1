side=server port=15259 cmd=iperf3 -s -B 127.0.0.1 -p 15259 -1
exit=0
