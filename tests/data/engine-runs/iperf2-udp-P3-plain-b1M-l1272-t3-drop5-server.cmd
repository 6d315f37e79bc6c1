side=server port=15082 cmd=iperf -s -B 127.0.0.1 -p 15082 -u -i 1
exit=0
