side=server port=15468 cmd=iperf3 -s -B 127.0.0.1 -p 15468 -1
exit=0
