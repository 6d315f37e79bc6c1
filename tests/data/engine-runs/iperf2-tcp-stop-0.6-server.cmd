side=server port=15609 cmd=iperf -s -B 127.0.0.1 -p 15609 -e -i 1
exit=0
