side=server port=15916 cmd=iperf -s -B 127.0.0.1 -p 15916 -e -i 1
exit=0
