side=server port=15540 cmd=iperf -s -B 127.0.0.1 -p 15540 -e -i 1
exit=0
