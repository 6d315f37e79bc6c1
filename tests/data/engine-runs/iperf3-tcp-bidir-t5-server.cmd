side=server port=15911 cmd=iperf3 -s -B 127.0.0.1 -p 15911 -1
exit=0
