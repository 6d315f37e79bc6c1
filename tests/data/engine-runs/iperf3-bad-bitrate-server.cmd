side=server port=15891 cmd=iperf3 -s -B 127.0.0.1 -p 15891 -1
exit=0
