side=server port=15384 cmd=iperf -s -B 127.0.0.1 -p 15384 -i 1
exit=0
