side=server port=15669 cmd=iperf3 -s -B 127.0.0.1 -p 15669 -1
exit=0
