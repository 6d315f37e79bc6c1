side=server port=15984 cmd=iperf -s -B 127.0.0.1 -p 15984 -e -i 1
exit=0
