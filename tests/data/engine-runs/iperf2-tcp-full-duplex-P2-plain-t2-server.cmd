side=server port=15812 cmd=iperf -s -B 127.0.0.1 -p 15812 -i 1
exit=0
