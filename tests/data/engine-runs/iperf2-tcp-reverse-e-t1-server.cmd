side=server port=15449 cmd=iperf -s -B 127.0.0.1 -p 15449 -e -i 1
exit=0
