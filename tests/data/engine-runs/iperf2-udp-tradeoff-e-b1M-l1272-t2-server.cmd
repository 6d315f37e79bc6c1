side=server port=15907 cmd=iperf -s -B 127.0.0.1 -p 15907 -u -e -i 1
exit=0
