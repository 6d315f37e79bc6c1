side=server port=15539 cmd=iperf -s -B 127.0.0.1 -p 15539 -e -i 1
exit=0
