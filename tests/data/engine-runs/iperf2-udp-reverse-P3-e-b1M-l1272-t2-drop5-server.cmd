side=server port=15909 cmd=iperf -s -B 127.0.0.1 -p 15909 -u -e -i 1
exit=0
