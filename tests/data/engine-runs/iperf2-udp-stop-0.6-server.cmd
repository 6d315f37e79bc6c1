side=server port=15986 cmd=iperf -s -B 127.0.0.1 -p 15986 -u -e -i 1
exit=0
