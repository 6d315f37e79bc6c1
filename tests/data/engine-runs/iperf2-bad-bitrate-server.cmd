side=server port=15821 cmd=iperf -s -B 127.0.0.1 -p 15821 -u -e -i 1
exit=0
