side=server port=15287 cmd=iperf -s -B 127.0.0.1 -p 15287 -e -i 1
exit=0
