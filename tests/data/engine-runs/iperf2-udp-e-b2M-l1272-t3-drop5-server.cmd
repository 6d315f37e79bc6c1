side=server port=15632 cmd=iperf -s -B 127.0.0.1 -p 15632 -u -e -i 1
exit=0
