side=server port=15617 cmd=iperf -s -B 127.0.0.1 -p 15617 -u -e -i 1
exit=0
