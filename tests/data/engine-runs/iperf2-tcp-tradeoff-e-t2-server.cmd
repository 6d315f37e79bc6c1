side=server port=15694 cmd=iperf -s -B 127.0.0.1 -p 15694 -e -i 1
exit=0
