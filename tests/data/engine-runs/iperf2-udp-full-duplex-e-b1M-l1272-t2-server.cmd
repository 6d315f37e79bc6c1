side=server port=15610 cmd=iperf -s -B 127.0.0.1 -p 15610 -u -e -i 1
exit=0
