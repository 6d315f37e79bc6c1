side=server port=15438 cmd=iperf -s -B 127.0.0.1 -p 15438 -u -e -i 1
exit=0
