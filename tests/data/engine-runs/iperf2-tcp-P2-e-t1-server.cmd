side=server port=15690 cmd=iperf -s -B 127.0.0.1 -p 15690 -e -i 1
exit=0
