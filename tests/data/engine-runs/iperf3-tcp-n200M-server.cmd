side=server port=15805 cmd=iperf3 -s -B 127.0.0.1 -p 15805 -1
exit=0
