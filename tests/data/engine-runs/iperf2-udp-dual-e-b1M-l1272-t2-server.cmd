side=server port=15297 cmd=iperf -s -B 127.0.0.1 -p 15297 -u -e -i 1
exit=0
