side=server port=15367 cmd=iperf -s -B 127.0.0.1 -p 15367 -e -i 1
exit=0
