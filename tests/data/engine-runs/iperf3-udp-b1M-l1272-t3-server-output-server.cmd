side=server port=15653 cmd=iperf3 -s -B 127.0.0.1 -p 15653 -1
exit=0
