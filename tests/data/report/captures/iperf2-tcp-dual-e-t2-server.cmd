side=server port=15720 cmd=iperf -s -B 127.0.0.1 -p 15720 -e -i 1
exit=0
