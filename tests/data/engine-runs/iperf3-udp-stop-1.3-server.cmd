side=server port=15855 cmd=iperf3 -s -B 127.0.0.1 -p 15855 -1
exit=0
