side=server port=15440 cmd=iperf -s -B 127.0.0.1 -p 15440 -e -i 0.5
exit=0
