side=server port=15429 cmd=iperf -s -B 127.0.0.1 -p 15429 -e -i 1
exit=0
