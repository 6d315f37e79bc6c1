side=server port=15040 cmd=iperf -s -B 127.0.0.1 -p 15040 -e -i 1
exit=0
