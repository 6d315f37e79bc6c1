side=server port=15321 cmd=iperf -s -B 127.0.0.1 -p 15321 -e -i 1
exit=0
