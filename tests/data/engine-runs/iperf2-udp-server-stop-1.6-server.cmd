side=server port=15793 cmd=iperf -s -B 127.0.0.1 -p 15793 -u -e -i 1
exit=0
