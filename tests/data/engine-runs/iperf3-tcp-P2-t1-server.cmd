side=server port=15526 cmd=iperf3 -s -B 127.0.0.1 -p 15526 -1
exit=0
