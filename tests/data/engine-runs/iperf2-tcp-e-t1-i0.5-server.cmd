side=server port=15598 cmd=iperf -s -B 127.0.0.1 -p 15598 -e -i 0.5
exit=0
